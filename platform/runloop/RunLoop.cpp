#include "platform/runloop/RunLoop.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace kw {

namespace {

// The process and thread ids, asked of the kernel once and kept: every "am I on the main
// thread" question would otherwise cost two system calls. A forked child starts a new
// generation, so the thread that forked asks again (it has the child's ids now).
std::atomic<pid_t> gProcessId{0};
std::atomic<uint64_t> gForkGeneration{1};
thread_local pid_t tThreadId = 0;
thread_local uint64_t tThreadIdGeneration = 0;

void noteForkedChild() {
  gProcessId.store(::getpid());
  gForkGeneration.fetch_add(1);
}

pid_t processId() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &noteForkedChild); });
  pid_t id = gProcessId.load();
  if (id == 0) {
    id = ::getpid();
    gProcessId.store(id);
  }
  return id;
}

}  // namespace

struct RunLoopState {
  // An owner of 0 stands for the process's main thread, whose id is the process id: that
  // keeps the main loop the main thread's in a forked child too.
  explicit RunLoopState(pid_t ownerThread) : owner(ownerThread) {}
  ~RunLoopState() {
    for (auto& timer : timers) {
      timer->valid_ = false;
      timer->fn_ = nullptr;
    }
  }

  size_t handleDue();
  size_t runObservers();

  bool hasSources() const KW_REQUIRES(mutex) {
    return !timers.empty() || !ports.empty() || !performs.empty();
  }

  Clock::TimePoint nextFireDate() const KW_REQUIRES(mutex) {
    Clock::TimePoint next = Clock::TimePoint::max();
    for (const auto& timer : timers) {
      if (!timer->firing_) next = std::min(next, timer->fireDate_);
    }
    return next;
  }

  void removeTimer(const Timer* timer) KW_REQUIRES(mutex) {
    std::erase_if(timers, [timer](const std::shared_ptr<Timer>& t) { return t.get() == timer; });
  }

  pid_t ownerTid() const { return owner != 0 ? owner : processId(); }

  const pid_t owner;
  Mutex mutex;
  ClockCondition condition{mutex};
  // A timer's fire date and flags are guarded by `mutex` too (of the loop the timer is on).
  std::deque<std::function<void()>> performs KW_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<Timer>> timers KW_GUARDED_BY(mutex);  // valid timers only
  std::vector<std::shared_ptr<Port>> ports KW_GUARDED_BY(mutex);
  std::vector<std::pair<uint64_t, std::shared_ptr<std::function<bool()>>>> observers
      KW_GUARDED_BY(mutex);
  uint64_t nextObserver KW_GUARDED_BY(mutex) = 1;
  int runDepth KW_GUARDED_BY(mutex) = 0;
  int stopRequests KW_GUARDED_BY(mutex) = 0;
  bool outermostStopRequested KW_GUARDED_BY(mutex) = false;
  bool wakeRequested KW_GUARDED_BY(mutex) = false;

  // Whether a wake-up was asked for since the last look; clears the request.
  bool takeWakeUp() {
    MutexLock lock(mutex);
    return std::exchange(wakeRequested, false);
  }
};

namespace {

constexpr Clock::Duration kMinimumInterval = std::chrono::microseconds(100);
constexpr Clock::Duration kSpinRecheck = std::chrono::milliseconds(5);

pid_t currentTid() {
  (void)processId();  // the fork handler is registered before any id is kept
  const uint64_t generation = gForkGeneration.load();
  if (tThreadIdGeneration != generation) {
    tThreadId = static_cast<pid_t>(::gettid());
    tThreadIdGeneration = generation;
  }
  return tThreadId;
}

// Handles what is due now: the performs queued before this pass, then the timers due by now in
// fire-date order. Runs every function without the loop's lock held.
}  // namespace

size_t RunLoopState::handleDue() {
  RunLoopState& s = *this;
  size_t handled = 0;
  // Performs are taken from the shared queue one at a time rather than as a batch: a perform
  // that runs the loop again (a nested run) must see the ones queued before it still first in
  // line, or a later perform (a connection's end) would run before an earlier one (its answer).
  size_t queued = 0;
  {
    MutexLock lock(s.mutex);
    queued = s.performs.size();
  }
  for (; handled < queued; ++handled) {
    std::function<void()> fn;
    {
      MutexLock lock(s.mutex);
      if (s.performs.empty()) break;  // a nested pass ran the rest
      fn = std::move(s.performs.front());
      s.performs.pop_front();
    }
    fn();
  }

  std::vector<std::shared_ptr<Timer>> due;
  Clock::TimePoint now = Clock::current().now();
  {
    MutexLock lock(s.mutex);
    for (const auto& timer : s.timers) {
      if (!timer->firing_ && timer->fireDate_ <= now) due.push_back(timer);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a->fireDate_ < b->fireDate_; });
    for (const auto& timer : due) timer->firing_ = true;
  }
  for (const auto& timer : due) {
    // fn_ is left alone while firing_ is set, so it can be called without the lock.
    timer->fn_();
    ++handled;
    std::function<void()> released;
    MutexLock lock(s.mutex);
    timer->firing_ = false;
    if (timer->valid_ && timer->repeats_) {
      Clock::TimePoint after = Clock::current().now();
      do {
        timer->fireDate_ = Clock::later(timer->fireDate_, timer->interval_);
      } while (timer->fireDate_ <= after);
      continue;
    }
    timer->valid_ = false;
    released = std::move(timer->fn_);
    s.removeTimer(timer.get());
  }
  return handled;
}

size_t RunLoopState::runObservers() {
  std::vector<std::shared_ptr<std::function<bool()>>> current;
  {
    MutexLock lock(mutex);
    if (observers.empty()) return 0;
    for (const auto& [id, fn] : observers) current.push_back(fn);
  }
  size_t worked = 0;
  for (const auto& fn : current) worked += (*fn)() ? 1 : 0;
  return worked;
}

Timer::Timer(std::shared_ptr<RunLoopState> loop, Clock::Duration interval, bool repeats,
             std::function<void()> fn)
    : loop_(loop), interval_(interval), repeats_(repeats), fn_(std::move(fn)) {}

void Timer::invalidate() {
  auto loop = loop_.lock();
  if (!loop) return;  // the loop is gone and already invalidated its timers
  std::function<void()> released;
  {
    MutexLock lock(loop->mutex);
    if (!valid_) return;
    valid_ = false;
    if (!firing_) {
      released = std::move(fn_);
      loop->removeTimer(this);
    }
    loop->condition.notifyAll();
  }
}

bool Timer::isValid() const {
  auto loop = loop_.lock();
  if (!loop) return false;
  MutexLock lock(loop->mutex);
  return valid_;
}

Clock::TimePoint Timer::fireDate() const {
  auto loop = loop_.lock();
  if (!loop) return fireDate_;
  MutexLock lock(loop->mutex);
  return fireDate_;
}

RunLoop::RunLoop(pid_t owner) : state_(std::make_shared<RunLoopState>(owner)) {}

RunLoop::~RunLoop() = default;

bool RunLoop::isMainThread() {
  return currentTid() == processId();
}

RunLoop& RunLoop::main() {
  static std::shared_ptr<RunLoop>* loop = new std::shared_ptr<RunLoop>(new RunLoop(0));
  return **loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  thread_local std::shared_ptr<RunLoop> loop(new RunLoop(currentTid()));
  return *loop;
}

std::shared_ptr<RunLoop> RunLoop::shared() {
  return shared_from_this();
}

bool RunLoop::isCurrent() const {
  return state_->ownerTid() == currentTid();
}

std::shared_ptr<Timer> RunLoop::addTimer(Clock::Duration interval, bool repeats,
                                         std::function<void()> fn) {
  interval = std::max(interval, kMinimumInterval);
  std::shared_ptr<Timer> timer(new Timer(state_, interval, repeats, std::move(fn)));
  MutexLock lock(state_->mutex);
  timer->fireDate_ = Clock::later(Clock::current().now(), interval);
  state_->timers.push_back(timer);
  state_->condition.notifyAll();
  return timer;
}

void RunLoop::perform(std::function<void()> fn) {
  MutexLock lock(state_->mutex);
  state_->performs.push_back(std::move(fn));
  state_->condition.notifyAll();
}

void RunLoop::performAndWait(const std::function<void()>& fn) {
  if (isCurrent()) {
    fn();
    return;
  }
  Mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr failure;
  perform([&] {
    // The exception is the waiting caller's: it is rethrown there, not on this loop.
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    MutexLock lock(mutex);
    finished = true;
    done.notify_all();
  });
  UniqueLock lock(mutex);
  lock.wait(done, [&] { return finished; });
  if (failure) std::rethrow_exception(failure);
}

void RunLoop::addPort(const std::shared_ptr<Port>& port) {
  MutexLock lock(state_->mutex);
  if (std::find(state_->ports.begin(), state_->ports.end(), port) == state_->ports.end()) {
    state_->ports.push_back(port);
  }
}

void RunLoop::removePort(const std::shared_ptr<Port>& port) {
  MutexLock lock(state_->mutex);
  std::erase(state_->ports, port);
  state_->condition.notifyAll();
}

void RunLoop::run() {
  runLoop(Clock::TimePoint::max(), true, {}, false);
}

void RunLoop::runUntil(Clock::TimePoint deadline) {
  runLoop(deadline, true, {}, false);
}

bool RunLoop::runOnce(Clock::TimePoint deadline) {
  return runLoop(deadline, true, {}, true) != Ending::NoSources;
}

size_t RunLoop::pump() {
  size_t handled = state_->handleDue();
  return handled + state_->runObservers();
}

uint64_t RunLoop::addObserver(std::function<bool()> beforeWaiting) {
  MutexLock lock(state_->mutex);
  uint64_t id = state_->nextObserver++;
  state_->observers.emplace_back(id,
                                 std::make_shared<std::function<bool()>>(std::move(beforeWaiting)));
  state_->condition.notifyAll();
  return id;
}

void RunLoop::removeObserver(uint64_t id) {
  MutexLock lock(state_->mutex);
  std::erase_if(state_->observers, [id](const auto& entry) { return entry.first == id; });
}

bool RunLoop::spinUntil(const std::function<bool()>& done, Clock::TimePoint deadline) {
  // What the loop's last look saw: a condition that takes what it looks at (a reply read off a
  // queue, a page asked again) may not hold a second time.
  return runLoop(deadline, false, done, false) == Ending::Done;
}

void RunLoop::stop() {
  MutexLock lock(state_->mutex);
  // Stopping a loop that is not running has no effect, as on the platform.
  if (state_->runDepth > 0) state_->stopRequests = 1;
  state_->condition.notifyAll();
}

void RunLoop::stopOutermost() {
  MutexLock lock(state_->mutex);
  if (state_->runDepth > 0) state_->outermostStopRequested = true;
  state_->condition.notifyAll();
}

void RunLoop::wakeUp() {
  MutexLock lock(state_->mutex);
  state_->wakeRequested = true;
  state_->condition.notifyAll();
}

bool RunLoop::isRunning() const {
  MutexLock lock(state_->mutex);
  return state_->runDepth > 0;
}

RunLoop::Ending RunLoop::runLoop(Clock::TimePoint deadline, bool returnWithoutSources,
                                 const std::function<bool()>& done, bool once) {
  RunLoopState& s = *state_;
  if (!isCurrent()) {
    std::fprintf(stderr, "RunLoop: a loop runs only on its own thread (owner %d, caller %d)\n",
                 s.ownerTid(), currentTid());
    std::abort();
  }
  struct Depth {
    RunLoopState& s;
    int level = 0;  // 1 for the outermost run
    explicit Depth(RunLoopState& state) : s(state) {
      MutexLock lock(s.mutex);
      level = ++s.runDepth;
    }
    ~Depth() {
      MutexLock lock(s.mutex);
      if (--s.runDepth == 0) {
        s.stopRequests = 0;
        s.outermostStopRequested = false;
      }
    }
  } depth(s);

  for (;;) {
    if (done && done()) return Ending::Done;
    // A wake-up is taken before the pass looks at anything: one that arrives while the pass
    // runs (an observer's source getting work just after it looked) then leads to another
    // pass instead of being cleared unseen before the loop sleeps.
    bool woken = s.takeWakeUp();
    size_t handled = s.handleDue();
    handled += s.runObservers();
    if (done && done()) return Ending::Done;

    UniqueLock lock(s.mutex);
    if (s.stopRequests > 0) {
      s.stopRequests = 0;
      return Ending::Stopped;
    }
    if (s.outermostStopRequested && depth.level == 1) {
      s.outermostStopRequested = false;
      return Ending::Stopped;
    }
    if (once && (handled > 0 || woken || s.wakeRequested)) return Ending::Done;
    if (s.wakeRequested) continue;
    Clock::TimePoint now = Clock::current().now();
    Clock::TimePoint nextFire = s.nextFireDate();
    if (!s.performs.empty() || nextFire <= now) continue;
    if (returnWithoutSources && !s.hasSources()) return Ending::NoSources;
    if (now >= deadline) return Ending::Deadline;
    // A spin's condition may watch state other threads change without waking the loop.
    s.condition.waitStep(lock, std::min(deadline, nextFire),
                         done ? kSpinRecheck : Clock::Duration::max());
  }
}

}  // namespace kw
