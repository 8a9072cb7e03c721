/*
 * Builds run-loop timers that reach their target only through a weak reference. Each timer's block
 * holds a shared cell and a GADWeakTimerTarget. On every firing the block reads the timer back out
 * of the cell and passes it to runWithTimer. runWithTimer calls the selector while the target
 * lives, and invalidates the timer once the target has gone.
 */
#include "ads/core/slot/GADWeakTimerTarget.h"

#include <mutex>

#include "platform/foundation/Mutex.h"

void GADWeakTimerTarget::runWithTimer(const std::shared_ptr<kw::Timer>& timer) const {
  std::shared_ptr<void> target = weakTarget_.lock();
  // The target has gone, so the selector is skipped and the timer is invalidated. This is how a
  // repeating timer stops itself after its owner is destroyed; a null timer is simply skipped.
  if (!target) {
    if (timer) timer->invalidate();
    return;
  }
  if (selector_) selector_(target, timer);
}

std::shared_ptr<kw::Timer> gad_scheduledTimerWithTimeInterval(double seconds,
                                                              std::weak_ptr<void> target,
                                                              GADWeakTimerTarget::Selector selector,
                                                              bool repeats) {
  return gad_timerWithTimeInterval(seconds, std::move(target), std::move(selector), repeats,
                                   kw::RunLoop::current());
}

std::shared_ptr<kw::Timer> gad_timerWithTimeInterval(double seconds, std::weak_ptr<void> target,
                                                     GADWeakTimerTarget::Selector selector,
                                                     bool repeats, kw::RunLoop& loop) {
  // The timer learns of itself only once it is made; its first firing is never earlier.
  struct Cell {
    kw::Mutex mutex;
    std::weak_ptr<kw::Timer> timer KW_GUARDED_BY(mutex);
  };
  auto cell = std::make_shared<Cell>();
  auto weakTarget = std::make_shared<GADWeakTimerTarget>(std::move(target), std::move(selector));
  // The block captures the cell rather than the timer itself. Holding the timer's shared_ptr
  // inside its own block would keep the timer alive through itself, so the cell keeps only a
  // weak_ptr.
  auto timer = loop.addTimerSeconds(seconds, repeats, [cell, weakTarget] {
    std::shared_ptr<kw::Timer> self;
    {
      kw::MutexLock lock(cell->mutex);
      self = cell->timer.lock();
    }
    weakTarget->runWithTimer(self);
  });
  // The timer is stored under the same lock the block takes. A firing on the loop's thread
  // therefore sees either no timer yet or this one, never a half-written pointer.
  kw::MutexLock lock(cell->mutex);
  cell->timer = timer;
  return timer;
}
