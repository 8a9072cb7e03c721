/*
 * Runs a view-visibility sampling loop on the main thread. Each start arms a one-shot timer with
 * the schedule's next interval, and each firing stops that timer, takes a sample and arms the next
 * one. A sample intersects the view's window rectangle with every clipping ancestor and with the
 * application frame, stores the result under lock_, then tells the delegate.
 */
#include "ads/core/slot/GADActiveViewMonitor.h"

#include "ads/core/device/GADDevice.h"
#include "ads/core/slot/GADWeakTimerTarget.h"
#include "ads/core/util/GADMacros.h"
#include "platform/foundation/Mutex.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

std::shared_ptr<GADActiveViewMonitor> GADActiveViewMonitor::make(
    const std::shared_ptr<kw::UIView>& view, const std::optional<kw::Array>& intervals) {
  // An empty array still makes a monitor: nextRefreshInterval then gives 0, so the first start
  // takes one sample and ends.
  if (!view || !intervals) return nullptr;
  return std::shared_ptr<GADActiveViewMonitor>(new GADActiveViewMonitor(view, *intervals));
}

GADActiveViewMonitor::~GADActiveViewMonitor() {
  // The timer holds this monitor weakly and fires into nothing; it is ended all the same.
  if (updateViewBoundsTimer_) updateViewBoundsTimer_->invalidate();
}

std::shared_ptr<GADActiveViewMonitorDelegate> GADActiveViewMonitor::delegate() const {
  kw::MutexLock lock(lock_);
  return delegate_.lock();
}

void GADActiveViewMonitor::setDelegate(std::weak_ptr<GADActiveViewMonitorDelegate> delegate) {
  kw::MutexLock lock(lock_);
  delegate_ = std::move(delegate);
}

kw::CGRect GADActiveViewMonitor::monitoredViewVisibleBounds() const {
  kw::MutexLock lock(lock_);
  return monitoredViewVisibleBounds_;
}

bool GADActiveViewMonitor::isMonitoredViewVisible() const {
  kw::MutexLock lock(lock_);
  return monitoredViewVisible_;
}

// Walks the schedule and then repeats its last entry, so with [1, 5] the calls give 1, 5, 5, 5.
// The clamp runs before the read, so the index never points past the end. A non-numeric entry
// gives 0.
double GADActiveViewMonitor::nextRefreshInterval() {
  if (refreshIntervals_.empty()) return 0;
  if (nextRefreshIntervalIndex_ >= refreshIntervals_.size())
    nextRefreshIntervalIndex_ = refreshIntervals_.size() - 1;
  const kw::Value& value = refreshIntervals_[nextRefreshIntervalIndex_++];
  return value.isNumber() ? value.doubleValue() : 0;
}

void GADActiveViewMonitor::startMonitoring() {
  GADRunSynchronouslyOnMainThread([this] { startOnMainThread(); });
}

void GADActiveViewMonitor::startOnMainThread() {
  if (!activeViewMonitorEnabled_ || updateViewBoundsTimer_) return;
  double interval = nextRefreshInterval();
  // NaN, infinities and numbers no timer can hold end the schedule like 0 does.
  if (!(interval > 0) || interval > 24 * 60 * 60) {
    // A disabled monitor still gets this zero-interval timer. It fires once for a final sample,
    // and the restart after that sample returns at the check above.
    activeViewMonitorEnabled_ = false;
    interval = 0;
  }
  updateViewBoundsTimer_ = gad_timerWithTimeInterval(
      interval, std::weak_ptr<GADActiveViewMonitor>(weak_from_this()),
      &GADActiveViewMonitor::updateViewBoundsTimerCallback, false, kw::RunLoop::main());
}

// Stopping first clears updateViewBoundsTimer_. Otherwise the closing start would see a pending
// timer and never re-arm.
void GADActiveViewMonitor::updateViewBoundsTimerCallback(const std::shared_ptr<kw::Timer>&) {
  stopOnMainThread();
  updateViewBounds();
  startOnMainThread();
}

void GADActiveViewMonitor::sample() {
  GADRunSynchronouslyOnMainThread([this] {
    if (activeViewMonitorEnabled_) updateViewBounds();
  });
}

void GADActiveViewMonitor::stopMonitoring() {
  GADRunSynchronouslyOnMainThread([this] { stopOnMainThread(); });
}

void GADActiveViewMonitor::stopOnMainThread() {
  if (updateViewBoundsTimer_) updateViewBoundsTimer_->invalidate();
  updateViewBoundsTimer_ = nullptr;
}

namespace {

bool isNullRect(const kw::CGRect& r) {
  return r.size.width <= 0 || r.size.height <= 0;
}

// The overlap of two rectangles, or the zero rectangle when they do not overlap.
kw::CGRect intersection(const kw::CGRect& a, const kw::CGRect& b) {
  const double left = std::max(a.origin.x, b.origin.x);
  const double top = std::max(a.origin.y, b.origin.y);
  const double right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double bottom = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  // The negated tests also turn NaN edges into the zero rectangle. For example, (0,0,10,10) and
  // (10,0,5,5) only touch: right equals left at 10, so the result is zero.
  if (!(right > left) || !(bottom > top)) return kw::CGRectZero;
  return kw::CGRectMake(left, top, right - left, bottom - top);
}

}  // namespace

void GADActiveViewMonitor::updateViewBounds() {
  auto view = monitoredView_.lock();
  auto delegate = this->delegate();
  // Nothing left to measure or to tell: the monitor ends here.
  if (!view || !delegate) {
    stopOnMainThread();
    activeViewMonitorEnabled_ = false;
    return;
  }
  auto window = view->window();
  bool visible =
      !view->isHidden() && window && !window->isHidden() &&
      kw::UIApplication::sharedApplication()->applicationState() == kw::UIApplicationState::Active;
  kw::CGRect rect = view->convertRectToView(view->bounds(), nullptr);
  if (!window) {
    rect = kw::CGRectZero;
  } else {
    // Every ancestor's hidden flag counts, but only clipping ancestors shrink the rectangle. For
    // example, a view at (0,0,320,100) under a clipping ancestor at (0,50,320,400) keeps
    // (0,50,320,50).
    for (auto ancestor = view->superview(); ancestor; ancestor = ancestor->superview()) {
      if (ancestor->isHidden()) visible = false;
      if (!ancestor->clipsToBounds()) continue;
      rect = intersection(rect, ancestor->convertRectToView(ancestor->bounds(), nullptr));
      if (isNullRect(rect)) {
        rect = kw::CGRectZero;
        break;
      }
    }
  }
  // The application frame clips last, so a view off screen under non-clipping parents still ends
  // with an empty rectangle and is not visible.
  rect = intersection(rect, GADDevice::currentDevice().standardizedApplicationFrame());
  visible = visible && !isNullRect(rect);
  {
    kw::MutexLock lock(lock_);
    monitoredViewVisibleBounds_ = rect;
    monitoredViewVisible_ = visible;
  }
  // The delegate is called after the lock is released, so it can read the getters, which take
  // lock_ again.
  delegate->didRefreshActiveViewMonitor(*this);
}
