// GADActiveViewMonitor: samples how much of one view is on screen, on a schedule of intervals
// (the last repeats for ever; an interval of 0 or less takes one last sample and ends the
// schedule). Each sample computes the view's visible part in window coordinates (clipped by
// every clipping ancestor and the application frame) and a visible flag (view, window and
// every ancestor shown, application active, something left of the rectangle), then tells the
// delegate.
//
// Neither the view nor the delegate is kept alive: a sample finding either gone stops the
// monitor. The schedule's timer holds the monitor weakly. startMonitoring, sample and
// stopMonitoring run on the main thread (callers elsewhere wait for them); the computed
// values may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/runloop/RunLoop.h"
#include "platform/uikit/UIGeometry.h"
#include "platform/uikit/UIView.h"

class GADActiveViewMonitor;

class GADActiveViewMonitorDelegate {
 public:
  virtual ~GADActiveViewMonitorDelegate() = default;
  virtual void didRefreshActiveViewMonitor(GADActiveViewMonitor& monitor) = 0;
};

class GADActiveViewMonitor : public std::enable_shared_from_this<GADActiveViewMonitor> {
 public:
  // nullptr without a view or without intervals.
  static std::shared_ptr<GADActiveViewMonitor> make(const std::shared_ptr<kw::UIView>& view,
                                                    const std::optional<kw::Array>& intervals);
  ~GADActiveViewMonitor();

  std::shared_ptr<GADActiveViewMonitorDelegate> delegate() const;
  void setDelegate(std::weak_ptr<GADActiveViewMonitorDelegate> delegate);
  kw::CGRect monitoredViewVisibleBounds() const;
  bool isMonitoredViewVisible() const;
  std::shared_ptr<kw::UIView> monitoredView() const { return monitoredView_.lock(); }
  const kw::Array& refreshIntervals() const { return refreshIntervals_; }
  bool isEnabled() const { return activeViewMonitorEnabled_; }
  bool hasPendingTimer() const { return updateViewBoundsTimer_ != nullptr; }

  void startMonitoring();
  void sample();
  void stopMonitoring();

  // The next interval of the schedule (seconds); 0 for an empty schedule.
  double nextRefreshInterval();
  // Measures the view now and tells the delegate (main thread).
  void updateViewBounds();

 private:
  GADActiveViewMonitor(const std::shared_ptr<kw::UIView>& view, kw::Array intervals)
      : monitoredView_(view), refreshIntervals_(std::move(intervals)) {}
  void startOnMainThread();
  void stopOnMainThread();
  void updateViewBoundsTimerCallback(const std::shared_ptr<kw::Timer>& timer);

  std::weak_ptr<kw::UIView> monitoredView_;
  kw::Array refreshIntervals_;
  uint64_t nextRefreshIntervalIndex_ = 0;
  std::shared_ptr<kw::Timer> updateViewBoundsTimer_;
  bool activeViewMonitorEnabled_ = true;

  mutable kw::Mutex lock_;  // guards the three below
  std::weak_ptr<GADActiveViewMonitorDelegate> delegate_ KW_GUARDED_BY(lock_);
  kw::CGRect monitoredViewVisibleBounds_ KW_GUARDED_BY(lock_) = kw::CGRectZero;
  bool monitoredViewVisible_ KW_GUARDED_BY(lock_) = false;
};
